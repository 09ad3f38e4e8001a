// The program entry: the window library's entry with the simulator's
// application object, after the failure reporter has taken over.
#include "common/firmware/usb/UsbMux.h"
#include "device/DeviceFailureReporter.h"
#include "simulator/Application.h"

#include <wx/app.h>

wxIMPLEMENT_APP_NO_MAIN(tarnel::Application);

int main(int argc, char** argv) {
    tarnel::DeviceFailureReporter::install();
    // The USB multiplexer and driver post nothing while a failure is handled.
    tarnel::usb_mux::setFailureProbe([] { return tarnel::DeviceFailureReporter::instance().isFailureInProgress(); });
    return wxEntry(argc, argv);
}
