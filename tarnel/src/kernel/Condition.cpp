/*
 * Creates a condition's implementation through the factory, from its mutex's implementation.
 */
#include "Condition.h"

TARNEL_REGISTER_INTERFACE(tarnel::ConditionFactory);

namespace tarnel {

Condition::Condition(Mutex& mutex) : impl_(ConditionFactory::instance().createCondition(mutex.impl())) {}

} // namespace tarnel
