// The link's handling of what the board sends on its own: notices on the
// notice endpoint and the data messages that follow them, from a fuzzed
// device behind the real device layer, through Pipelane's exported
// functions. Part of the input is what the board still holds at open (read
// off there), the rest reaches the polling thread.

#include "fuzz_input.h"

#include <pipelane/pipelane.h>
#include <platform/testing/fake_usb_driver.h>
#include <platform/testing/recording_message_box.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace drv = platform::usbdrv;

namespace {

// At most this many notices per input. The fast cadence reads them as they
// come; the fixed one would sleep 100 ms after each and run a few inputs a
// second, while the notice handling it reaches is the same.
constexpr int kMaxNotices = 6;

struct Script {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::vector<uint8_t>> notices;  // guarded by lock
    std::deque<std::vector<uint8_t>> data;     // guarded by lock
    bool served = false;                       // guarded by lock: an empty notice read after open
    bool opened = false;                       // guarded by lock
};

void answer(const std::shared_ptr<platform::IoRequest> &request, const std::vector<uint8_t> &bytes)
{
    std::vector<uint8_t> rec(request->input().begin(),
                             request->input().begin() + long(drv::kRecHeadSize));
    const uint32_t room = drv::get_le32(rec.data() + drv::kRecDataLength);
    rec.insert(rec.end(), bytes.begin(),
               bytes.begin() + long(std::min<size_t>(bytes.size(), room)));
    request->complete(0, rec.data(), rec.size());
}

void take_event(MAC_CALLBACK_T *event)
{
    // Everything the link says it delivered must be readable.
    volatile uint8_t sum = 0;
    for (int i = 0; i < event->payload_length; ++i)
        sum = uint8_t(sum + event->payload[i]);
    (void)sum;
}

void take_interrupt() {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    PlUsbSetCadence(PL_USB_CADENCE_FAST);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    Script script;
    for (int i = 0; i < kMaxNotices && !in.empty(); ++i) {
        script.notices.push_back(in.bytes());
        script.data.push_back(in.bytes());
    }

    platform::testing::RecordingMessageBox boxes;
    fake::Driver driver;
    driver.on_transfer = [&script](std::shared_ptr<platform::IoRequest> request) {
        const auto &rec = request->input();
        if (rec.size() < drv::kRecHeadSize) {
            request->complete(EINVAL, nullptr, 0);
            return;
        }
        const uint8_t endpoint = rec[drv::kRecEndpoint];
        if (!(endpoint & 0x80)) {
            request->complete(0, rec.data(), rec.size());  // a request: taken whole
            return;
        }
        std::vector<uint8_t> bytes;
        {
            std::lock_guard<std::mutex> hold(script.lock);
            auto &queue = endpoint == 0x81 ? script.notices : script.data;
            if (!queue.empty()) {
                bytes = std::move(queue.front());
                queue.pop_front();
            } else if (endpoint == 0x81 && script.opened) {
                script.served = true;
                script.changed.notify_all();
            }
        }
        answer(request, bytes);
    };

    if (PlUsbInitialise(take_event) == PL_USB_OK) {
        PlUsbRegisterIntHandler(take_interrupt);
        std::unique_lock<std::mutex> hold(script.lock);
        script.opened = true;
        script.changed.wait_for(hold, std::chrono::seconds(5), [&] { return script.served; });
    }
    PlUsbShutdown();
    char message[256];
    PlUsbGetErrorMessage(sizeof message, message);
    return 0;
}
