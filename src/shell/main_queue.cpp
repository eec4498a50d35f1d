#include "shell/main_queue.hpp"

#include <memory>
#include <thread>

namespace quenfall::shell {

namespace {

struct Posted {
    MainQueue* queue;
    std::function<void()>* task;
};

// Static initialisation runs on the main thread.
const std::thread::id main_thread = std::this_thread::get_id();

}  // namespace

void MainQueue::post(std::function<void()> task) {
    if (std::this_thread::get_id() == main_thread) {
        task();
        return;
    }
    auto* boxed = new std::function<void()>(std::move(task));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) {
            delete boxed;  // the program is ending: the task is dropped, never run
            return;
        }
        pending_.insert(boxed);
    }
    // Always through an idle source: g_main_context_invoke would run the task on
    // this worker whenever the loop is not iterating (before it starts, after it ends).
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run, new Posted{this, boxed},
                          [](gpointer p) { delete static_cast<Posted*>(p); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

gboolean MainQueue::run(gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    MainQueue* queue = posted->queue;
    {
        std::lock_guard<std::mutex> lock(queue->mutex_);
        if (queue->closed_ || queue->pending_.erase(posted->task) == 0) return G_SOURCE_REMOVE;
    }
    std::unique_ptr<std::function<void()>> task(posted->task);
    try {
        (*task)();
    } catch (...) {
        // Nothing may unwind into GLib's C frames.
    }
    return G_SOURCE_REMOVE;
}

void MainQueue::close() {
    std::set<std::function<void()>*> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        dropped.swap(pending_);
    }
    for (auto* task : dropped) delete task;
}

}  // namespace quenfall::shell
