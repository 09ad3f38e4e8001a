#include "platform/HostThread.h"

#include "platform/PlatformError.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tarnel::platform {

struct HostThread::Control {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t tid = 0;
    bool hasGate = false;
    unsigned suspendCount = 0;
    bool done = false;
    HostThread::Body body;
};

namespace {

thread_local std::shared_ptr<HostThread::Control> currentControl;
// The calling thread's DeferredWakes depth and the gates it opened meanwhile.
thread_local int deferringWakes = 0;
thread_local std::vector<std::shared_ptr<HostThread::Control>> deferredWakes;

// Wakes the threads waiting on `control`'s gate, or leaves that to the end
// of the calling thread's DeferredWakes.
void wakeOrDefer(std::shared_ptr<HostThread::Control> control) {
    if (deferringWakes > 0) {
        deferredWakes.push_back(std::move(control));
    } else {
        control->changed.notify_all();
    }
}

void* threadEntry(void* argument) {
    // The creator handed over one reference; the thread keeps it until the
    // body has returned so that the handle outlives every owner.
    std::shared_ptr<HostThread::Control> self(
        std::move(*static_cast<std::shared_ptr<HostThread::Control>*>(argument)));
    delete static_cast<std::shared_ptr<HostThread::Control>*>(argument);
    currentControl = self;

    HostThread::Body body;
    {
        std::unique_lock lock(self->mutex);
        self->tid = HostThread::currentId();
        self->changed.notify_all();
        self->changed.wait(lock, [&] { return self->suspendCount == 0; });
        body = std::move(self->body);
    }
    body();
    body = nullptr;
    {
        std::lock_guard lock(self->mutex);
        self->done = true;
    }
    self->changed.notify_all();
    currentControl.reset();
    return nullptr;
}

} // namespace

HostThread HostThread::create(Body body, std::size_t stackSize) {
    auto control = std::make_shared<Control>();
    control->hasGate = true;
    control->suspendCount = 1;
    control->body = std::move(body);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) {
        int error = pthread_attr_setstacksize(&attributes, stackSize);
        if (error != 0) {
            pthread_attr_destroy(&attributes);
            throw PlatformError("pthread_attr_setstacksize", error);
        }
    }
    auto* handedOver = new std::shared_ptr<Control>(control);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, threadEntry, handedOver);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete handedOver;
        throw PlatformError("pthread_create", error);
    }
    // Wait for the kernel id so that the handle can name the thread at once.
    std::unique_lock lock(control->mutex);
    control->changed.wait(lock, [&] { return control->tid != 0; });
    return HostThread(control);
}

HostThread HostThread::current() {
    if (currentControl) {
        return HostThread(currentControl);
    }
    auto control = std::make_shared<Control>();
    control->tid = currentId();
    return HostThread(control);
}

pid_t HostThread::currentId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

void HostThread::parkIfSuspended() {
    Control* self = currentControl.get();
    if (self == nullptr) {
        return;
    }
    std::unique_lock lock(self->mutex);
    self->changed.wait(lock, [&] { return self->suspendCount == 0; });
}

void HostThread::setCurrentName(const std::string& name) {
    // The kernel keeps 15 bytes and the terminating zero.
    std::string cut = name.substr(0, 15);
    pthread_setname_np(pthread_self(), cut.c_str());
}

pid_t HostThread::id() const {
    if (!control_) {
        return 0;
    }
    std::lock_guard lock(control_->mutex);
    return control_->tid;
}

unsigned HostThread::resume() {
    if (!control_ || !control_->hasGate) {
        throw PlatformError("resume thread without gate", EINVAL);
    }
    unsigned previous;
    {
        std::lock_guard lock(control_->mutex);
        previous = control_->suspendCount;
        if (previous > 0) {
            --control_->suspendCount;
        }
    }
    wakeOrDefer(control_);
    return previous;
}

HostThread::DeferredWakes::DeferredWakes() {
    ++deferringWakes;
}

HostThread::DeferredWakes::~DeferredWakes() {
    if (--deferringWakes > 0) {
        return;
    }
    // Waking a thread adds nothing to this thread's list; clearing it keeps
    // its room for the next holder.
    for (const auto& gate : deferredWakes) {
        gate->changed.notify_all();
    }
    deferredWakes.clear();
}

HostThread::Waiter::Waiter(bool untilResumed)
    : control_(currentControl), untilResumed_(untilResumed && currentControl && currentControl->hasGate) {
    if (!control_) {
        // A thread not made by create() waits on a control of its own,
        // which no resume ever touches.
        control_ = std::make_shared<Control>();
    }
}

void HostThread::Waiter::wait() {
    std::unique_lock lock(control_->mutex);
    control_->changed.wait(lock, [&] { return released_ && (!untilResumed_ || control_->suspendCount == 0); });
}

void HostThread::Waiter::release() {
    // The control outlives the waiter, which its thread may end as soon as
    // the release is set.
    std::shared_ptr<Control> control = control_;
    bool wake;
    {
        std::lock_guard lock(control->mutex);
        released_ = true;
        // A suspended waiter is woken by the resume that lets it go on.
        wake = !untilResumed_ || control->suspendCount == 0;
    }
    if (wake) {
        wakeOrDefer(std::move(control));
    }
}

unsigned HostThread::suspend() {
    if (!control_ || !control_->hasGate) {
        throw PlatformError("suspend thread without gate", EINVAL);
    }
    std::lock_guard lock(control_->mutex);
    return control_->suspendCount++;
}

unsigned HostThread::suspendCount() const {
    if (!control_) {
        return 0;
    }
    std::lock_guard lock(control_->mutex);
    return control_->suspendCount;
}

bool HostThread::setPriority(int level) {
    pid_t tid = id();
    if (tid == 0) {
        return false;
    }
    int nice = level == 0 ? 0 : level == 2 ? -10 : -5;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
}

void HostThread::waitUntilFinished() const {
    if (!control_ || !control_->hasGate) {
        return;
    }
    std::unique_lock lock(control_->mutex);
    control_->changed.wait(lock, [&] { return control_->done; });
}

bool HostThread::finished() const {
    if (!control_) {
        return true;
    }
    std::lock_guard lock(control_->mutex);
    return control_->done;
}

} // namespace tarnel::platform
