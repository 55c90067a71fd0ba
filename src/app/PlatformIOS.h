#pragma once
// The iOS counterpart of the platform bridge: keeps a room id handed in by the native side and
// hands it out once.

#include "engine/Component.h"

#include <string>

namespace velmor {

class PlatformIOS : public engine::Component {
public:
    ~PlatformIOS() override;

    static PlatformIOS *Instance;

    // Called by the native side on iOS.
    void InsertRoom(const std::string &roomid);
    // The stored room id, then empty until the next InsertRoom.
    static std::string GetRoomID();

protected:
    void awake() override;

private:
    static std::string _roomId;
};

} // namespace velmor
