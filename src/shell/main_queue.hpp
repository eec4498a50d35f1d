// Work handed to the main thread from any thread. A task posted from the main
// thread runs at once; from another thread it waits for the event loop. Once the
// program is ending, tasks are destroyed without running, so a worker waiting for
// one learns that it never will.
#pragma once

#include <glib.h>

#include <functional>
#include <mutex>
#include <set>

namespace quenfall::shell {

class MainQueue {
  public:
    MainQueue() = default;
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;
    ~MainQueue() { close(); }

    void post(std::function<void()> task);
    // Destroys the tasks that have not run; later ones are destroyed at once.
    void close();

  private:
    static gboolean run(gpointer data);

    std::mutex mutex_;
    std::set<std::function<void()>*> pending_;
    bool closed_ = false;
};

}  // namespace quenfall::shell
