#pragma once
// Voice messages: records from the microphone, uploads the encoded recording under a made-up
// file name that the scripts pass on, and downloads other players' recordings as audio clips.
// The recorder's own last clip per user stays cached, so playing it back needs no download.
//
// Main thread only: script calls and the transfer tasks, which run on the application component.
// Every callback is called at most once and released right after its call.

#include "engine/AudioClip.h"
#include "engine/Task.h"
#include "engine/WebRequest.h"

#include <functional>
#include <map>
#include <string>

namespace velmor {

class Voice {
public:
    using NameCallback = std::function<void(const std::string &fileName)>;
    using ClipCallback = std::function<void(const engine::AudioClipPtr &clip)>;

    static constexpr int SamplingRate = 8000;
    static constexpr int RECORD_SECONDS = 20;
    // Recordings shorter than this (one second) are dropped while the microphone still runs.
    static constexpr int MIN_RECORD_SAMPLES = SamplingRate;
    static constexpr const char *FORM_NAME_FIELD = "name";
    static constexpr const char *FORM_FILE_FIELD = "post";
    static constexpr const char *FILE_CONTENT_TYPE = "application/octet-stream";

    static std::string VoiceUpload;
    static std::string VoiceDownload;
    static engine::AudioClipPtr _clip;
    static std::map<std::string, std::string> cacheRecordUrlMap;
    static std::map<std::string, engine::AudioClipPtr> cacheRecordClipMap;

    static void BeginRecord();
    // True when the recording is being uploaded; `callback` then receives its file name.
    static bool EndRecord(const std::string &desk, const std::string &userid,
                          NameCallback callback);
    static void DownLoad(const std::string &url, ClipCallback callback);
    static void CrealRecord();

    static engine::Task UpLoad(engine::Bytes data, std::string filename, NameCallback callback);
    static engine::Task DownloadVoice(std::string url, ClipCallback callback);

private:
    static void cacheRecording(const std::string &userid, const std::string &fileName,
                               const std::vector<float> &samples);
};

} // namespace velmor
