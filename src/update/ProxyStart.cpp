/*
 * Defines the shared starter, empty until a forwarder is installed.
 */
#include "update/ProxyStart.h"

namespace velmor {

ProxyStart::Starter ProxyStart::starter;

} // namespace velmor
