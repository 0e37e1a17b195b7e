#pragma once

// Synthdesk's link to the target board: connect (versions, chip select),
// disconnect, register writes and readback, and what the window says about
// each. No window here: the window calls these and shows the texts they
// return, so what the user is told after a failure is decided in one place.
//
// Every call blocks the calling thread while the board answers, up to the
// transport's time-out (about 10 s) per remote call. A failed remote call has
// already shown Remcall's "RPC error" box; the controller then stops what it
// was doing, so a sequence of calls shows at most one box, and it never
// reports a failed call as done or shows a fallback as a reading.
//
// A register counts as written (the image's markWritten) only after its word
// reached the chip, so a modified register always means that its word
// differs from what the chip was last given.
//
// One thread only: the one that owns the image (the interface thread).

#include <remcall/remcall.h>
#include <trx5590/register_image.h>

#include <string>

namespace synthdesk {

struct LinkResult {
    bool ok = false;
    // For the status line; empty when it stays as it is.
    std::string status;
};

struct ReadbackResult {
    bool ok = false;
    // The decoded reading, or why there is none.
    std::string text;
};

class LinkController {
public:
    // owner: the window that owns Remcall's boxes (opaque here).
    explicit LinkController(RPC_HWND owner = nullptr);
    // Closes the link while connected, as disconnect does.
    ~LinkController();
    LinkController(const LinkController &) = delete;
    LinkController &operator=(const LinkController &) = delete;

    // The register image the window shows and the writes take their words
    // from.
    trx5590::RegisterImage &image() { return image_; }
    const trx5590::RegisterImage &image() const { return image_; }

    bool connected() const { return connected_; }
    // The "Connected:" line: the board's versions while connected, else
    // "USB Link Inactive".
    const std::string &connectedLine() const { return connectedLine_; }
    // The window's title: "Synthdesk - board <name>, serial <serial>" while
    // connected ("serial none" without one), else "Synthdesk".
    const std::string &windowTitle() const { return windowTitle_; }

    // Connect USB: opens the link, reads the versions, selects the chip.
    // Writes no register, and counts every register as not written (the
    // window cannot know what the board holds). When opening fails Remcall has said why and the
    // status is empty; when the version read or the chip select fails, the
    // link is closed again and the status says which step failed. Does
    // nothing while connected.
    LinkResult connect();

    // Disconnect USB, and closing the window: releases the chip and closes
    // the link, which is closed afterwards even if the release failed (the
    // status then says so). Does nothing while disconnected.
    LinkResult disconnect();

    // Update first..last (one register, or 0-6): writes each register's word
    // in ascending order and marks it written; stops at the first write that
    // fails, leaving it and the ones after it modified. Success ends with
    // "Updated register <last>...". While disconnected nothing is written
    // and nothing is marked.
    LinkResult update(int first, int last);

    // While connected: when the link's board went away, closes the link and
    // says so (kBoardDisconnected); else {true, {}}. Never blocks (the
    // window asks every half second). Also done after each failed call.
    LinkResult checkBoard();

    // "Read" of the Readback dialog: records the request in R7 of the image
    // (leaving R7 modified) and reads the chip's readback word. While
    // disconnected nothing happens.
    ReadbackResult readback(int mode, int adcInput);

private:
    void close();
    // After a failed call: the board gone closes the link (checkBoard),
    // with its status instead of the call's.
    LinkResult failed(std::string status);

    RPC_HWND owner_;
    trx5590::RegisterImage image_;
    bool connected_ = false;
    std::string connectedLine_;
    std::string windowTitle_;
};

}  // namespace synthdesk
