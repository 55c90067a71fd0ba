/*
 * Forwards each request to the host activity as a method name with a list of plain values, and
 * turns the replies to the battery and room id queries back into plain types. Constructing the
 * component only stores the activity; until start() has run, requests are dropped and the queries
 * give their defaults.
 */
#include "app/PlatformAndroid.h"

#include "engine/HostActivity.h"

namespace velmor {

PlatformAndroid *PlatformAndroid::Instance = nullptr;

PlatformAndroid::PlatformAndroid(std::shared_ptr<engine::HostActivity> activity)
    : _pending(std::move(activity)) {}

PlatformAndroid::~PlatformAndroid() {
    if (Instance == this)
        Instance = nullptr;
}

void PlatformAndroid::awake() {
    Instance = this;
}

void PlatformAndroid::start() {
    _activity = _pending;
}

void PlatformAndroid::SetAppInfo(const std::optional<std::string> &id) {
    if (!_activity)
        return;
    engine::BridgeValue value;
    // Without an id the value stays default-constructed, so the activity still gets one argument.
    if (id)
        value = *id;
    _activity->call("__setapk", {value});
}

void PlatformAndroid::UpdateApp(const std::string &url) {
    if (_activity)
        _activity->call("__installApk", {url});
}

void PlatformAndroid::ShareLink(int id, const std::string &json_data) {
    if (_activity)
        _activity->call("__shareLink", {id, json_data, std::string(SHARE_REPLY)});
}

void PlatformAndroid::WXLogin() {
    if (_activity)
        _activity->call("__auth", {1, std::string()});
}

void PlatformAndroid::CopyTextToClipboard(const std::string &input) {
    if (_activity)
        _activity->call("__copyTextToClipboard", {input});
}

float PlatformAndroid::GetBatteryLevel() {
    if (!_activity)
        return FULL_BATTERY;
    engine::BridgeValue v = _activity->call("__getBattery", {});
    // A whole number is accepted too: int 85 becomes 85.0f, and a reply of another type reads as a
    // full battery.
    if (auto *f = std::get_if<float>(&v))
        return *f;
    if (auto *i = std::get_if<int>(&v))
        return static_cast<float>(*i);
    return FULL_BATTERY;
}

std::string PlatformAndroid::GetRoomID() {
    if (!_activity)
        return {};
    engine::BridgeValue v = _activity->call("__getRoomID", {});
    if (auto *s = std::get_if<std::string>(&v))
        return *s;
    return {};
}

} // namespace velmor
