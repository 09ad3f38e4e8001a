#include "MainWindow.h"

#include "Application.h"
#include "ProductInfo.h"

namespace tarnel {

MainWindow::MainWindow() : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(getProductTitle())) {
    Bind(wxEVT_CLOSE_WINDOW, &MainWindow::onClose, this);
}

void MainWindow::onClose(wxCloseEvent&) {
    RequestShutdown(0);
}

} // namespace tarnel
