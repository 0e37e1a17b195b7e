/*
 * Forwards the public board interface to one shared core, which holds the firmware, the USB state
 * and the board's thread. Constructing a board starts that core and destroying it shuts the core
 * down. The core is shared because connections keep their own reference to it: one that outlives
 * its board can still be used, and its requests then fail with ENODEV.
 */
#include <boardsim/board.h>
#include <boardsim/trx5590_firmware.h>

#include "board_core.h"

namespace boardsim {

BoardIdentity::BoardIdentity() : vendor_id(TRX_USB_VID), product_id(TRX_USB_PID) {}

std::unique_ptr<Firmware> make_default_firmware() { return make_trx5590_firmware(); }

// A null firmware selects the default TRX5590 one, so the core is given a firmware either way.
Board::Board(std::unique_ptr<Firmware> firmware, BoardIdentity identity)
    : core_(std::make_shared<detail::BoardCore>(
          firmware ? std::move(firmware) : make_default_firmware(), std::move(identity)))
{
    // Starting is a separate step after construction because start() hands the finished core to
    // the firmware as its host before the thread runs.
    core_->start();
}

// Shuts down explicitly instead of leaving it to the core's destructor, which would run later if a
// connection still held the core.
Board::~Board() { core_->shutdown(); }

std::unique_ptr<platform::DeviceConnection> Board::connect(ConnectionUse use)
{
    // Only a kDevice connection resets the USB side when it closes, and then only if it is the
    // active one.
    return core_->connect(use == ConnectionUse::kDevice);
}
void Board::unplug() { core_->unplug(); }
const BoardIdentity &Board::identity() const { return core_->identity(); }
// The reference is good only while the board lives: shutdown destroys the firmware even when
// connections keep the core alive.
Firmware &Board::firmware() { return core_->firmware(); }
// The core itself is the host port, the same object the firmware was attached to.
HostPort &Board::host() { return *core_; }
Timers &Board::timers() { return core_->timers(); }
void Board::post(std::function<void()> fn) { core_->post(std::move(fn)); }
void Board::sync() { core_->sync(); }

std::vector<std::vector<uint8_t>> Board::requests() const { return core_->requests(); }
bool Board::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const
{
    return core_->wait_for_requests(count, timeout);
}
void Board::clear_requests() { core_->clear_requests(); }
void Board::set_request_observer(std::function<void(std::span<const uint8_t>)> observer)
{
    core_->set_request_observer(std::move(observer));
}
std::vector<SetupPacket> Board::control_requests() const { return core_->control_requests(); }
std::vector<uint8_t> Board::aborts() const { return core_->aborts(); }
void Board::set_log(std::function<void(const std::string &)> log)
{
    core_->set_log(std::move(log));
}

void Board::set_release(uint16_t release) { core_->set_release(release); }
void Board::remove_endpoint(uint8_t address) { core_->remove_endpoint(address); }
void Board::set_configuration_descriptor(std::vector<uint8_t> raw)
{
    core_->set_configuration_descriptor(std::move(raw));
}
void Board::set_silent(bool silent) { core_->set_silent(silent); }
bool Board::silent() const { return core_->silent(); }
void Board::time_out_transfer(const std::shared_ptr<platform::IoRequest> &request)
{
    core_->time_out(request);
}
bool Board::wait_for_in_transfer(uint8_t endpoint, bool pending,
                                 std::chrono::milliseconds timeout) const
{
    return core_->wait_for_in_transfer(endpoint, pending, timeout);
}
void Board::send_notice(uint8_t type, std::span<const uint8_t> extra)
{
    core_->send_notice(type, extra);
}
void Board::send_data_message(uint8_t notice_type, std::span<const uint8_t> body)
{
    core_->send_data_message(notice_type, body);
}
void Board::send_i2c_error(uint8_t code) { core_->send_i2c_error(code); }
void Board::send_event(uint8_t kind, uint8_t peer, int8_t rssi_dbm,
                       std::span<const uint8_t> payload)
{
    core_->send_event(kind, peer, rssi_dbm, payload);
}
void Board::send_user_interrupt(std::span<const uint8_t> data) { core_->send_user_interrupt(data); }
void Board::fail_next_transfer(uint8_t endpoint) { core_->fail_next_transfer(endpoint); }
void Board::deliver_at_abort(uint8_t endpoint, bool on) { core_->deliver_at_abort(endpoint, on); }

}  // namespace boardsim
