// Opens the catalogue log of the test process before any test runs, so that
// tests can look for the records their code writes.
#include "TestSupport.h"

namespace {
[[maybe_unused]] const bool opened = !modcatalog::test::catalogueLog().empty() || true;
}
