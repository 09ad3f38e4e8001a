/*
 * Creates the implementation on first use, exactly once even when several threads race to it.
 */
#include "Semaphore.h"

TARNEL_REGISTER_INTERFACE(tarnel::SemaphoreFactory);

namespace tarnel {

SemaphoreImpl& Semaphore::impl() {
    std::call_once(created_, [this] { impl_.reset(SemaphoreFactory::instance().createSemaphore(maximum_, initial_)); });
    return *impl_;
}

} // namespace tarnel
