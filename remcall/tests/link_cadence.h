#pragma once

// The remote operations at both cadences of the link.

#include <remcall/remcall.h>

#include <gtest/gtest.h>

#include <string>

inline auto both_cadences() { return ::testing::Values(PL_USB_CADENCE_FIXED, PL_USB_CADENCE_FAST); }
inline std::string cadence_name(const ::testing::TestParamInfo<PL_USB_CADENCE> &info)
{
    return info.param == PL_USB_CADENCE_FAST ? "Fast" : "Fixed";
}

// Sets the cadence for the life of a test (no link may be open); the default
// comes back after it.
class LinkCadence {
public:
    explicit LinkCadence(PL_USB_CADENCE cadence) { EXPECT_EQ(PlUsbSetCadence(cadence), PL_USB_OK); }
    ~LinkCadence()
    {
        rpc_shutdown();
        PlUsbSetCadence(PL_USB_CADENCE_FIXED);
    }
    LinkCadence(const LinkCadence &) = delete;
    LinkCadence &operator=(const LinkCadence &) = delete;
};
