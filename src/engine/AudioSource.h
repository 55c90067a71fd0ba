#pragma once
// A scene component that plays audio clips. Without an audio output on the frame loop (the
// default) there is no sound: the source keeps the play, pause and stop state and remembers its
// one-shot plays, which is all the shell relies on (and what tests inspect). Playback does not end
// by itself. With an output, every change is also handed to it.

#include "engine/AudioClip.h"
#include "engine/Component.h"

#include <vector>

namespace velmor::engine {

class AudioSource : public Component {
public:
    static constexpr std::size_t MAX_ONE_SHOT_HISTORY = 32;

    enum class State { Stopped, Playing, Paused };

    struct OneShot {
        AudioClipPtr clip;
        // The source's volume times the volume scale at the time of the call.
        float volume = 1;
    };

    const AudioClipPtr &clip() const { return _clip; }
    // A different clip stops the source.
    void setClip(AudioClipPtr clip);

    float volume() const { return _volume; }
    // Clamped to 0..1.
    void setVolume(float volume);
    bool isLooping() const { return _loop; }
    void setLooping(bool looping);
    bool isMuted() const { return _mute; }
    void setMute(bool mute);

    // Without a clip, nothing plays.
    void play();
    void pause();
    void unPause();
    void stop();
    bool isPlaying() const { return _state == State::Playing; }
    State state() const { return _state; }
    // Times play() started the clip.
    int playCount() const { return _playCount; }

    // Plays a clip once over whatever else plays; it does not change the source's state.
    void playOneShot(AudioClipPtr clip, float volumeScale = 1);
    // The most recent one-shot plays, oldest first.
    const std::vector<OneShot> &oneShots() const { return _oneShots; }

protected:
    void onDestroy() override;

private:
    void changed();

    AudioClipPtr _clip;
    bool _loop = false;
    bool _mute = false;
    float _volume = 1;
    State _state = State::Stopped;
    int _playCount = 0;
    std::vector<OneShot> _oneShots;
};

} // namespace velmor::engine
