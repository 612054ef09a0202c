// The libusb backend, unmodified, against cameras on an emulated usbfs: the backend
// contract (what it finds, how it opens, moves telegrams and images, cancels, and what
// it says when a camera leaves the bus or cannot be had).
#include <gtest/gtest.h>

#include "tests/usblib/libusb_backend/libusb_bench.h"
#include "tests/usblib/usb_camera/backend_contract.h"

namespace backend_contract {

INSTANTIATE_TYPED_TEST_SUITE_P(Libusb, BackendContractTest, usbfs_test::LibusbBench);

}  // namespace backend_contract
