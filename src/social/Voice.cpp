/*
 * Turns a microphone recording into 16-bit PCM, raw DEFLATE and a form upload, and runs the same
 * steps backwards for a download. BeginRecord leaves the running clip in _clip; EndRecord copies
 * its samples, caches them for the user and hands the encoded bytes to the UpLoad task. DownLoad
 * asks that cache first and starts a DownloadVoice task only on a miss. VoiceUpload and
 * VoiceDownload must hold their addresses before the first transfer.
 */
#include "social/Voice.h"

#include "engine/Component.h"
#include "engine/Debug.h"
#include "engine/Downloader.h"
#include "engine/Microphone.h"
#include "social/SocialHost.h"
#include "social/VoiceCodec.h"
#include "social/VoiceFileName.h"

namespace velmor {

std::string Voice::VoiceUpload;
std::string Voice::VoiceDownload;
engine::AudioClipPtr Voice::_clip;
std::map<std::string, std::string> Voice::cacheRecordUrlMap;
std::map<std::string, engine::AudioClipPtr> Voice::cacheRecordClipMap;

namespace {

// Empties the caller's variable before the call, so the captures are released on return and a
// nested use finds no callback left. An empty callback is skipped.
template <class Callback, class... Args> void callOnce(Callback &callback, Args &&...args) {
    Callback call = std::move(callback);
    callback = nullptr;
    if (call)
        call(std::forward<Args>(args)...);
}

bool isWebAddress(const std::string &address) {
    return address.starts_with("http://") || address.starts_with("https://");
}

} // namespace

void Voice::BeginRecord() {
    engine::Microphone *microphone = SocialHost::current().microphone;
    if (!microphone) {
        _clip.reset();
        return;
    }
    microphone->end();
    _clip = microphone->start(false, RECORD_SECONDS, SamplingRate);
}

bool Voice::EndRecord(const std::string &desk, const std::string &userid, NameCallback callback) {
    engine::Microphone *microphone = SocialHost::current().microphone;
    if (!microphone) {
        _clip.reset();
        return false;
    }
    // Position and state are read before end(). The minimum length applies only while the device
    // still records: p1 = 7999 is dropped, 8000 passes. p2, read last, is the number of samples
    // copied.
    int p1 = microphone->position();
    bool recording = microphone->isRecording();
    int p2 = microphone->position();
    microphone->end();
    // Without a recording (never begun, dropped, no device) or with nothing in it there is
    // nothing to send.
    if (!_clip || p2 <= 0 || (recording && p1 < MIN_RECORD_SAMPLES)) {
        _clip.reset();
        return false;
    }

    std::vector<float> samples = _clip->getData(static_cast<std::size_t>(p2));
    if (samples.empty()) { // the clip's data was unloaded
        _clip.reset();
        return false;
    }
    // Checked before anything changes, so that a missing host leaves no half-made recording.
    engine::Component &host = SocialHost::current().taskHost();
    SocialHost::current().downloader();
    std::string fileName = VoiceFileName::make(desk, userid);
    engine::Bytes bytes = VoiceCodec::encodePcm16(samples);
    cacheRecording(userid, fileName, samples);
    // With _clip empty, a second EndRecord without a new BeginRecord returns false instead of
    // sending the same recording again.
    _clip.reset();
    host.startTask(UpLoad(std::move(bytes), fileName, std::move(callback)));
    return true;
}

// Keeps one clip per user by going through both maps: if user "7" had file "A" and now gets "B",
// clip "A" is erased, then "B" is stored and "7" points to it. Clips are keyed by file name
// because that is what DownLoad looks up.
void Voice::cacheRecording(const std::string &userid, const std::string &fileName,
                           const std::vector<float> &samples) {
    auto old = cacheRecordUrlMap.find(userid);
    if (old != cacheRecordUrlMap.end() && old->second == fileName)
        return;
    if (old != cacheRecordUrlMap.end())
        cacheRecordClipMap.erase(old->second);
    auto clip = engine::AudioClip::create(fileName, static_cast<int>(samples.size()), 1,
                                          SamplingRate, false);
    clip->setData(samples);
    cacheRecordClipMap[fileName] = clip;
    cacheRecordUrlMap[userid] = fileName;
}

// The parameters are values, not references, because the task outlives EndRecord's locals while it
// is suspended at co_await.
engine::Task Voice::UpLoad(engine::Bytes data, std::string filename, NameCallback callback) {
    std::vector<engine::FormPart> form;
    form.push_back(engine::FormPart::text(FORM_NAME_FIELD, filename));
    form.push_back(engine::FormPart::file(FORM_FILE_FIELD, VoiceCodec::deflateRaw(data), filename,
                                          FILE_CONTENT_TYPE));
    engine::WebRequestPtr request =
        SocialHost::current().downloader().postForm(VoiceUpload, std::move(form));
    co_await *request;
    // A failed upload is not reported: the receivers' downloads fail instead.
    callOnce(callback, filename);
}

// A cached clip reaches the callback before this returns, a downloaded one later from the task, so
// callers must cope with both orders.
void Voice::DownLoad(const std::string &url, ClipCallback callback) {
    auto cached = cacheRecordClipMap.find(url);
    if (cached != cacheRecordClipMap.end()) {
        // The callback gets its own pointer, so the clip survives even if the callback clears the
        // cache.
        engine::AudioClipPtr clip = cached->second;
        callOnce(callback, clip);
        return;
    }
    SocialHost::current().taskHost().startTask(DownloadVoice(url, std::move(callback)));
}

// Every failure (bad address, request error, undecodable body) ends the task without calling the
// callback. A downloaded clip is not cached, so asking again downloads again.
engine::Task Voice::DownloadVoice(std::string url, ClipCallback callback) {
    // The file name comes from another player; with a download base that is not a web address
    // ("" when the init configuration had none) it could name a local file for the download
    // object to read.
    std::string address = VoiceDownload + url;
    if (!isWebAddress(address)) {
        engine::Debug::LogWarning("Voice: not a web address, not downloaded: " + address);
        co_return;
    }
    engine::WebRequestPtr request = SocialHost::current().downloader().get(address);
    co_await *request;
    if (!request->error().empty())
        co_return;
    auto pcm = VoiceCodec::inflateRaw(request->bytes());
    if (!pcm)
        co_return;
    std::vector<float> samples = VoiceCodec::decodePcm16(*pcm);
    auto clip =
        engine::AudioClip::create(url, static_cast<int>(samples.size()), 1, SamplingRate, false);
    clip->setData(samples);
    clip->setName(url);
    callOnce(callback, clip);
}

// Both maps are cleared together, since the values of one are the keys of the other.
void Voice::CrealRecord() {
    if (_clip) {
        _clip->unloadAudioData();
        _clip.reset();
    }
    cacheRecordUrlMap.clear();
    cacheRecordClipMap.clear();
}

} // namespace velmor
