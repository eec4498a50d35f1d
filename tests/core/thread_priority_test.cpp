#include "support/thread_priority.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace quenfall::support {
namespace {

int nice_of(pid_t thread) {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
}

// A thread of this process under `name` that runs until `stop` is set; its id once started.
struct NamedThread {
    std::atomic<bool> stop{false};
    std::promise<pid_t> id;
    std::thread thread;
    explicit NamedThread(const char* name)
        : thread([this, name] {
              pthread_setname_np(pthread_self(), name);
              id.set_value(gettid());
              while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }) {}
    ~NamedThread() {
        stop = true;
        thread.join();
    }
};

TEST(ThreadPriority, LowersOnlyTheThreadsOfTheNameAndEachOnce) {
    NamedThread compiler("JITWorker");
    NamedThread other("JITWorkerX");
    pid_t compiler_id = compiler.id.get_future().get();
    pid_t other_id = other.id.get_future().get();
    int other_before = nice_of(other_id);
    int base = nice_of(gettid());
    ASSERT_LT(base, 10) << "the test must run below the nice value it sets";

    std::set<pid_t> done;
    EXPECT_EQ(lower_threads_named(getpid(), "JITWorker", 10, done), 1);
    EXPECT_EQ(nice_of(compiler_id), 10);
    EXPECT_EQ(nice_of(other_id), other_before);
    EXPECT_EQ(nice_of(gettid()), base);
    EXPECT_EQ(done, std::set<pid_t>{compiler_id});

    // Already lowered: left alone, so a priority set since by someone else stands.
    EXPECT_EQ(lower_threads_named(getpid(), "JITWorker", 12, done), 0);
    EXPECT_EQ(nice_of(compiler_id), 10);

    // A thread that ended leaves the set; a new one of the name is lowered.
    {
        NamedThread later("JITWorker");
        pid_t later_id = later.id.get_future().get();
        EXPECT_EQ(lower_threads_named(getpid(), "JITWorker", 10, done), 1);
        EXPECT_EQ(nice_of(later_id), 10);
        EXPECT_TRUE(done.contains(later_id));
    }
    lower_threads_named(getpid(), "JITWorker", 10, done);
    EXPECT_EQ(done, std::set<pid_t>{compiler_id});
}

TEST(ThreadPriority, AProcessThatIsGoneChangesNothing) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    std::set<pid_t> done{child};
    EXPECT_EQ(lower_threads_named(child, "JITWorker", 10, done), 0);
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(process_name(child), "");
}

TEST(ThreadPriority, FindsTheProcessesItStartedByName) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pthread_setname_np(pthread_self(), "PageProcess");
        pause();
        _exit(0);
    }
    std::vector<pid_t> children;
    for (int i = 0; i < 500 && process_name(child) != "PageProcess"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    children = child_processes(getpid());
    EXPECT_NE(std::find(children.begin(), children.end(), child), children.end());
    EXPECT_EQ(process_name(child), "PageProcess");
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    children = child_processes(getpid());
    EXPECT_EQ(std::find(children.begin(), children.end(), child), children.end());
}

}  // namespace
}  // namespace quenfall::support
