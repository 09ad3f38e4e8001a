// Kernel conditions: bound to one kernel mutex; wait gives up one level of
// the mutex and blocks, signal wakes the first waiter (which then takes the
// mutex again, or queues for it). A signal with no waiter is lost; there is
// no broadcast. Only the running kernel thread may wait; any thread may
// signal.
#pragma once

#include "Mutex.h"

namespace tarnel {

class ConditionImpl {
public:
    virtual ~ConditionImpl() = default;
    virtual void wait() = 0;
    virtual void signal() = 0;
};

class ConditionFactory : public GlobalInterface<ConditionFactory> {
public:
    using GlobalInterface::GlobalInterface;
    // A new condition on `mutex`, owned by the caller. `mutex` must come
    // from the same scheduler (std::bad_cast otherwise).
    virtual ConditionImpl* createCondition(MutexImpl& mutex) = 0;
};

class Condition {
public:
    explicit Condition(Mutex& mutex);
    virtual ~Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    virtual void wait() { impl_->wait(); }
    virtual void signal() { impl_->signal(); }

private:
    std::unique_ptr<ConditionImpl> impl_;
};

} // namespace tarnel
