/*
 * Drives the board link as two states, closed and open, with the line and title texts changed
 * together with the state. Each remote call is followed at once by rpc_last_call_ok(), which
 * decides whether the step counts. A failure during connect() shuts the link down again; a failed
 * write or read goes through failed(), which closes the link only if the board is gone. Register
 * words come from the image, and update() marks them there one by one.
 */
#include <synthdesk/link_controller.h>

#include <synthdesk/window_text.h>

#include <pipelane/pipelane.h>
#include <trx5590/readback.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace synthdesk {

namespace {

constexpr const char *kProgramTitle = "Synthdesk";

std::string titleOfOpenBoard()
{
    PL_USB_BOARD_INFO board{};
    if (PlUsbGetBoard(&board) != PL_USB_OK)
        return kProgramTitle;
    return std::string(kProgramTitle) + " - board " + board.name + ", serial " +
           (board.serial[0] ? board.serial : "none");
}

}  // namespace

LinkController::LinkController(RPC_HWND owner)
    : owner_(owner), connectedLine_(std::string(kLinkInactive)), windowTitle_(kProgramTitle)
{
}

LinkController::~LinkController() { disconnect(); }

LinkResult LinkController::connect()
{
    if (connected_)
        return {true, {}};
    if (rpc_initialise(owner_, nullptr) != 1)
        return {false, {}};
    const uint16_t version = mac_get_sw_version();
    if (!rpc_last_call_ok()) {
        // A board that cannot tell its versions would fail every later call
        // too; a link left open would only show the fallback as versions.
        rpc_shutdown();
        return {false, std::string(kVersionReadFailed)};
    }
    dd_trx5590_chip_sel(1);
    if (!rpc_last_call_ok()) {
        // connected_ and both texts still describe a closed link here, so shutting down the RPC
        // layer is enough and close() is not needed.
        rpc_shutdown();
        return {false, std::string(kChipSelectFailed)};
    }
    connected_ = true;
    image_.forgetWritten();
    connectedLine_ = connectedText(version);
    windowTitle_ = titleOfOpenBoard();
    return {true, {}};
}

void LinkController::close()
{
    rpc_shutdown();
    connected_ = false;
    connectedLine_ = std::string(kLinkInactive);
    windowTitle_ = kProgramTitle;
}

LinkResult LinkController::checkBoard()
{
    if (!connected_ || PlUsbGetLinkState() != PL_USB_BOARD_DISCONNECTED)
        return {true, {}};
    close();
    return {false, std::string(kBoardDisconnected)};
}

LinkResult LinkController::failed(std::string status)
{
    if (LinkResult gone = checkBoard(); !gone.ok)
        return gone;
    return {false, std::move(status)};
}

LinkResult LinkController::disconnect()
{
    if (!connected_)
        return {true, {}};
    dd_trx5590_chip_sel(0);
    // Taken before close(), so that it tells the outcome of the chip release.
    const bool released = rpc_last_call_ok() != 0;
    close();
    if (!released)
        return {false, std::string(kChipReleaseFailed)};
    return {true, {}};
}

LinkResult LinkController::update(int first, int last)
{
    // With first <= last, these two bounds keep the whole span inside the register range. An
    // invalid span gives a failure with an empty status.
    if (first < 0 || last >= trx5590::kRegisterCount || first > last)
        return {false, {}};
    if (!connected_)
        return {false, notConnectedStatus(first, last)};
    for (int n = first; n <= last; ++n) {
        const std::array<uint8_t, 4> bytes = image_.registerBytes(n);
        dd_write_5590_reg(bytes.data());
        // If update(0, 6) fails at 3, registers 0-2 stay marked as written and 3-6 are left
        // unmarked.
        if (!rpc_last_call_ok())
            return failed(updateFailedStatus(n, last));
        image_.markWritten(n);
    }
    return {true, updatedRegisterStatus(last)};
}

ReadbackResult LinkController::readback(int mode, int adcInput)
{
    if (!connected_)
        return {false, {}};
    const uint8_t request = trx5590::readbackRequest(mode, adcInput);
    // Recorded before the read, so R7 of the image holds the request even when the read fails.
    trx5590::recordReadbackRequest(image_, request);
    const TRX5590_REG_T value = dd_read_5590_reg(request);
    if (!rpc_last_call_ok())
        return {false, failed(std::string(kReadFailed)).status};
    return {true, trx5590::decodeReadback(mode, adcInput, value.word)};
}

}  // namespace synthdesk
