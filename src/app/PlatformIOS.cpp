/*
 * Holds a single room id in static storage, so it can be read without a component.
 */
#include "app/PlatformIOS.h"

#include <utility>

namespace velmor {

PlatformIOS *PlatformIOS::Instance = nullptr;
std::string PlatformIOS::_roomId;

PlatformIOS::~PlatformIOS() {
    if (Instance == this)
        Instance = nullptr;
}

void PlatformIOS::awake() {
    Instance = this;
}

void PlatformIOS::InsertRoom(const std::string &roomid) {
    // A room id not yet read is overwritten.
    _roomId = roomid;
}

std::string PlatformIOS::GetRoomID() {
    return std::exchange(_roomId, std::string());
}

} // namespace velmor
