// The C interface of the link test engine (trxlinktest/trxlinktest.h).

#include <trxlinktest/link_test.h>
#include <trxlinktest/trxlinktest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

using namespace trxlinktest;

// Owns one engine and the driver that steps it. The driver is built from the engine pointer, so
// test must stay declared before it. On destruction the driver goes first and takes its wake
// callback out while the engine still exists.
struct trxlinktest_test {
    // Each request is carried out at once, on the thread that steps.
    std::shared_ptr<LinkTest> test = LinkTest::create([](uint32_t, void *record) {
        // Ownership of the record passes to this callback, and the pointer frees it on every way
        // out. Returning true tells tick the record was taken, so that tick does not delete it as
        // well.
        std::unique_ptr<LinkTestRequest> request(static_cast<LinkTestRequest *>(record));
        perform_link_test_request(remcall_calls(), *request);
        return true;
    });
    LinkTestDriver driver{test};
};

namespace {

void say(const std::string &text, char *error, size_t size)
{
    // With no room for even the terminator the text is dropped, which also keeps size - 1 below
    // from wrapping around.
    if (!error || size == 0)
        return;
    // A long text is cut to fit: with a size of 8, seven characters are copied and the terminator
    // goes at index 7.
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(error, text.data(), n);
    error[n] = '\0';
}

// The settings a JSON object gives; false, with the reason, for a wrong one.
bool read_settings(const char *text, LinkTestSettings *s, std::string *why)
{
    // A null text counts as an empty object, which leaves the defaults in place. With exceptions
    // turned off, bad JSON comes back as a discarded value.
    const nlohmann::json j = nlohmann::json::parse(text ? text : "{}", nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        *why = "The settings are not a JSON object.";
        return false;
    }
    static const std::map<std::string, FillPattern> fills = {
        {"counting", FillPattern::Counting},   {"zeros", FillPattern::Zeros},
        {"ones", FillPattern::Ones},           {"alternating", FillPattern::Alternating},
        {"random", FillPattern::PseudoRandom},
    };
    for (const auto &[key, value] : j.items()) {
        // Accepts whole numbers without a sign; -1 and 16.0 fail here. The bounds are compared at
        // 64 bits before narrowing, so a destination of 256 is refused instead of wrapping to 0.
        const bool whole = value.is_number_unsigned();
        if (key == "destination" && whole && value.get<uint64_t>() <= 0xFF) {
            s->destination = value.get<uint8_t>();
        } else if (key == "acknowledged" && value.is_boolean()) {
            s->acknowledged = value.get<bool>();
        } else if (key == "count" && whole && value.get<uint64_t>() <= kLinkTestMaxCount) {
            s->count = value.get<uint32_t>();
        } else if (key == "interval_ms" && whole &&
                   value.get<uint64_t>() <= uint64_t(kLinkTestMaxIntervalMs)) {
            s->interval_ms = value.get<int>();
        } else if (key == "payload_length" && whole &&
                   value.get<uint64_t>() <= uint64_t(kMaxPayload)) {
            s->payload_length = value.get<int>();
        } else if (key == "fill" && value.is_string() && fills.count(value.get<std::string>())) {
            s->fill = fills.at(value.get<std::string>());
        } else {
            // Bounds past the types' are the engine's to say.
            *why = "The setting \"" + key + "\" is unknown or has a wrong value: " + value.dump();
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" {

int trxlinktest_use_cadence(PL_USB_CADENCE cadence, char *error, size_t error_size)
{
    try {
        std::string why;
        if (use_link_cadence(cadence, &why))
            return 1;
        say(why, error, error_size);
    } catch (...) {
        say("Out of memory.", error, error_size);
    }
    return 0;
}

int trxlinktest_min_interval_ms(void) { return link_test_min_interval_ms(); }

trxlinktest_test *trxlinktest_new(void)
{
    try {
        // The member initialisers allocate too, so an exception from any of them ends up as null
        // here.
        return new trxlinktest_test;
    } catch (...) {
        return nullptr;
    }
}

void trxlinktest_free(trxlinktest_test *t)
{
    if (t)
        t->test->clear();
    delete t;
}

int trxlinktest_start(trxlinktest_test *t, const char *settings_json, char *error,
                      size_t error_size)
{
    if (!t)
        return 0;
    try {
        LinkTestSettings s;
        std::string why;
        // Both steps write their reason to the same text, and start is not reached with settings
        // that were read halfway.
        if (read_settings(settings_json, &s, &why) && t->test->start(s, LinkClock::now(), &why))
            return 1;
        say(why, error, error_size);
    } catch (...) {
        say("Out of memory.", error, error_size);
    }
    return 0;
}

void trxlinktest_event(trxlinktest_test *t, const MAC_CALLBACK_T *event)
{
    if (t && event)
        t->test->on_mac_event(*event, LinkClock::now());
}

int trxlinktest_send(trxlinktest_test *t)
{
    // A null handle reports an ended run, so a caller's stepping loop stops.
    if (!t)
        return 1;
    try {
        // tick returns true just in the call that ends the run, so the state is looked up below to
        // keep answering 1 afterwards.
        if (t->driver.tick())
            return 1;
        // A run that had ended before this call (or never began) is ended.
        const LinkTestState state = t->test->snapshot(LinkClock::now()).state;
        return state == LinkTestState::Finished || state == LinkTestState::Idle;
    } catch (...) {
        return 0;
    }
}

void trxlinktest_wait(trxlinktest_test *t, int max_wait_ms)
{
    if (!t)
        return;
    try {
        // A negative wait becomes 0, which returns without blocking.
        t->driver.wait(std::chrono::milliseconds(std::max(0, max_wait_ms)));
    } catch (...) {
        // A wait cut short is a wait.
    }
}

// Sends before waiting, so a packet already due is not delayed, and returns without a wait once
// the run has ended.
int trxlinktest_step(trxlinktest_test *t, int max_wait_ms)
{
    if (trxlinktest_send(t))
        return 1;
    trxlinktest_wait(t, max_wait_ms);
    return 0;
}

void trxlinktest_stop(trxlinktest_test *t)
{
    if (t)
        t->test->stop(LinkClock::now());
}

char *trxlinktest_result_json(trxlinktest_test *t, const char *started, const char *board)
{
    if (!t)
        return nullptr;
    try {
        const std::string text =
            result_json(t->test->snapshot(LinkClock::now()), t->test->packets(),
                        {started ? started : "", board ? board : ""});
        // Allocated with malloc because trxlinktest_free_text releases it with free. The extra
        // byte holds the terminator.
        char *copy = static_cast<char *>(std::malloc(text.size() + 1));
        if (copy)
            std::memcpy(copy, text.c_str(), text.size() + 1);
        return copy;
    } catch (...) {
        return nullptr;
    }
}

void trxlinktest_free_text(char *text) { std::free(text); }

}  // extern "C"
