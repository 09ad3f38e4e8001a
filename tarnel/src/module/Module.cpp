/*
 * Builds the message texts of the two singleton exceptions around the class name the caller passes
 * in.
 */
#include "Module.h"

namespace tarnel {

NoInstanceSetException::NoInstanceSetException(const std::string& name)
    : Exception("No instance set for Singleton " + name) {}

InstanceAlreadySetException::InstanceAlreadySetException(const std::string& name)
    : Exception("An existing object of Singleton class " + name + " is already set.") {}

} // namespace tarnel
