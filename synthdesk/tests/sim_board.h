#pragma once

// The in-process simulated board of Synthdesk's tests, attached for the
// life of the object, with the faults the tests inject and a view of the
// register words it was asked to write.

#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>
#include <boardsim/trx5590_firmware.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace synthdesk::testing {

class SimBoard {
public:
    using Match = std::function<bool(std::span<const uint8_t>)>;

    SimBoard()
    {
        auto owned = boardsim::make_trx5590_firmware();
        firmware_ = owned.get();
        board_ = std::make_unique<boardsim::Board>(std::move(owned));
        attached_ = std::make_unique<boardsim::AttachedBoard>(*board_);
    }

    boardsim::Board &board() { return *board_; }
    boardsim::Trx5590Firmware &firmware() { return *firmware_; }

    // Takes the board off the device list, as pulling its cable does.
    void detach() { attached_.reset(); }

    // Every later request that match accepts is answered after an I2C error
    // report, which fails the call on the host (the board still carries the
    // request out, as a board that lost the chip's bus would not know).
    void failRequests(Match match)
    {
        boardsim::Board *board = board_.get();
        board_->set_request_observer([board, match](std::span<const uint8_t> request) {
            if (match(request))
                board->send_i2c_error(0x02);
        });
    }

    static Match opcode(uint8_t op)
    {
        return [op](std::span<const uint8_t> r) { return !r.empty() && r[0] == op; };
    }
    static Match registerWrite(int n)
    {
        return [n](std::span<const uint8_t> r) {
            return r.size() == 5 && r[0] == PL_WIRE_OP_DD_WRITE_5590_REG && (r[4] & 0x0F) == n;
        };
    }
    static Match chipSelect(uint8_t select)
    {
        return [select](std::span<const uint8_t> r) {
            return r.size() == 2 && r[0] == PL_WIRE_OP_DD_TRX5590_CHIP_SEL && r[1] == select;
        };
    }

    // Register words the board was asked to write, in order.
    std::vector<uint32_t> writtenWords() const
    {
        std::vector<uint32_t> words;
        for (const auto &request : board_->requests())
            if (request.size() == 5 && request[0] == PL_WIRE_OP_DD_WRITE_5590_REG)
                words.push_back(uint32_t(request[1]) << 24 | uint32_t(request[2]) << 16 |
                                uint32_t(request[3]) << 8 | request[4]);
        return words;
    }

    std::vector<uint8_t> opcodes() const
    {
        std::vector<uint8_t> ops;
        for (const auto &request : board_->requests())
            ops.push_back(request.empty() ? 0 : request[0]);
        return ops;
    }

private:
    boardsim::Trx5590Firmware *firmware_ = nullptr;
    std::unique_ptr<boardsim::Board> board_;
    std::unique_ptr<boardsim::AttachedBoard> attached_;
};

}  // namespace synthdesk::testing
