#pragma once
// The bridge to the Android host activity: each operation calls one activity method by name
// with plain values. Without an activity (before the component starts, and always off Android)
// every operation returns its default at once.
//
// Main thread only. Later replies (share finished, authorisation code) come back as engine
// messages to the WeChat receiver, not through this component.

#include "engine/Component.h"

#include <memory>
#include <optional>
#include <string>

namespace velmor::engine {
class HostActivity;
}

namespace velmor {

class PlatformAndroid : public engine::Component {
public:
    static constexpr const char *SHARE_REPLY = "OnShareAction";
    static constexpr float FULL_BATTERY = 100.0f;

    // `activity` is what the player class's "currentActivity" would give on Android; the
    // desktop build passes none. It is taken when the component starts.
    explicit PlatformAndroid(std::shared_ptr<engine::HostActivity> activity = nullptr);
    ~PlatformAndroid() override;

    static PlatformAndroid *Instance;

    void SetAppInfo(const std::optional<std::string> &id);
    void UpdateApp(const std::string &url);
    void ShareLink(int id, const std::string &json_data);
    void WXLogin();
    void CopyTextToClipboard(const std::string &input);
    float GetBatteryLevel();
    std::string GetRoomID();

    bool hasActivity() const { return _activity != nullptr; }

protected:
    void awake() override;
    void start() override;

private:
    std::shared_ptr<engine::HostActivity> _pending;
    std::shared_ptr<engine::HostActivity> _activity;
};

} // namespace velmor
