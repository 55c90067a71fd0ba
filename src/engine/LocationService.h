#pragma once
// The device's location service, behind an interface. The desktop build offers a fixed position
// from the provisioned settings, or a disabled service.
//
// Main thread only.

namespace velmor::engine {

enum class LocationStatus { Stopped, Initializing, Running, Failed };

struct LocationInfo {
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    double horizontalAccuracy = 0;
    // Seconds since 1970 of the reading.
    double timestamp = 0;
};

class LocationService {
public:
    virtual ~LocationService() = default;
    // Whether the user allows the application to use location services.
    virtual bool isEnabledByUser() const = 0;
    // Accuracy and update distance in metres.
    virtual void start(float desiredAccuracy, float updateDistance) = 0;
    virtual void stop() = 0;
    virtual LocationStatus status() const = 0;
    // The last reading; meaningful while Running.
    virtual LocationInfo lastData() const = 0;
};

// A service that reports one fixed position as soon as it is started (or nothing when disabled).
class FixedLocationService : public LocationService {
public:
    FixedLocationService(bool enabled, double latitude, double longitude);

    bool isEnabledByUser() const override { return _enabled; }
    void start(float desiredAccuracy, float updateDistance) override;
    void stop() override { _status = LocationStatus::Stopped; }
    LocationStatus status() const override { return _status; }
    LocationInfo lastData() const override { return _reading; }

    // Where start() leads (tests use Initializing and Failed).
    void setStatusOnStart(LocationStatus status) { _statusOnStart = status; }
    void setStatus(LocationStatus status) { _status = status; }
    // Times start() was called.
    int startCount() const { return _starts; }

private:
    bool _enabled;
    LocationInfo _reading;
    LocationStatus _status = LocationStatus::Stopped;
    LocationStatus _statusOnStart = LocationStatus::Running;
    int _starts = 0;
};

} // namespace velmor::engine
