// RadioGetAvailableNetworks, the one forwarder that asks two interfaces: the
// Mobitex data transport when it is there, else the network interface. The
// presence test alone decides; after an exception the other interface is
// not tried.
#include "Exports.h"

#include "ExportedApiGuard.h"
#include "RadioInterfaces.h"
#include "TransportInterfaces.h"

#include <exception>

using namespace tarnel;

TARNEL_EXPORT void RadioGetAvailableNetworks(void* record) {
    ProcessorScope processor;
    {
        ExportedApiGuard guard("RadioGetAvailableNetworks");
        try {
            if (hasImplementation<MobitexDataApi>()) {
                MobitexDataApi::instance().radioGetAvailableNetworks(record);
                return;
            }
            if (hasImplementation<NetworkApi>()) {
                NetworkApi::instance().getAvailableNetworks(record);
                return;
            }
        } catch (const std::exception& exception) {
            services().failures().reportException(exception, "", false);
        }
    }
    reportUnsupportedApi("RadioGetAvailableNetworks");
}
