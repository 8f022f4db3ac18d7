// A call that may never return, waited for at most a bound: a serial
// driver that hangs in an open (Wine's WaitCommEvent on a broken device, a
// USB adapter's driver gone wrong) must not take the caller with it.
//
// The work runs on a thread of its own. The caller waits for its result at
// most the bound; a call given up on runs on, and what it returns
// afterwards is handed to the call's own clean-up (discard) on its thread:
// nothing of the caller's is touched, since the thread holds only the
// call's shared state. While the result is still wanted, handOver runs on
// the worker right after the work, with the caller waiting: the place to
// give the result's objects to the caller's thread (QObject::moveToThread).
// A thread given up on ends when its call returns, or with the program.
#pragma once

#include <QList>
#include <QThread>

#include <chrono>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

template <class T> class BoundedCall {
public:
    struct Work {
        std::function<T()> run;
        std::function<void(T&)> handOver; // optional
        std::function<void(T&)> discard;  // optional; by default T is destroyed
    };

    // Starts the work on a thread of its own.
    explicit BoundedCall(Work work) : state_(std::make_shared<State>()) {
        state_->work = std::move(work);
        QThread* thread = QThread::create([state = state_] { State::run(*state); });
        // Deleted once it has run, by the thread that made it; a thread
        // that never returns is never deleted.
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
    }

    // The result, once the work has returned; nothing when it has not
    // within ms from now, and then never: the work is given up on.
    std::optional<T> wait(int ms) {
        std::unique_lock lock(state_->mutex);
        state_->cv.wait_for(lock, std::chrono::milliseconds(ms),
                            [this] { return state_->result.has_value(); });
        if (!state_->result) {
            state_->abandoned = true;
            return std::nullopt;
        }
        std::optional<T> result = std::move(state_->result);
        state_->result.reset();
        return result;
    }

    // Whether the work has returned (also after it was given up on).
    bool returned() const {
        std::lock_guard lock(state_->mutex);
        return state_->returned;
    }

private:
    struct State {
        Work work;
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<T> result;
        bool abandoned = false;
        bool returned = false;

        static void run(State& s) {
            T value = s.work.run();
            std::unique_lock lock(s.mutex);
            s.returned = true;
            if (s.abandoned) {
                lock.unlock();
                if (s.work.discard)
                    s.work.discard(value);
                return;
            }
            if (s.work.handOver)
                s.work.handOver(value);
            s.result.emplace(std::move(value));
            s.cv.notify_all();
        }
    };

    std::shared_ptr<State> state_;
};

// The results of calls started together, waited for at most ms from now
// in all: several calls that hang hold the caller for one bound, not one
// each. Element i is calls[i]'s, nothing for a call given up on.
template <class T> QList<std::optional<T>> waitAll(QList<BoundedCall<T>>& calls, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    QList<std::optional<T>> results;
    for (BoundedCall<T>& call : calls) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        results.append(call.wait(int(qMax<qint64>(0, left.count()))));
    }
    return results;
}
