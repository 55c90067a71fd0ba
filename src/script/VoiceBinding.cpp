/*
 * Gives scripts the table Voice: static functions to record and download, a constant and two
 * static variables. EndRecord and DownLoad report through one-shot script callbacks.
 */
#include "script/Binding.h"
#include "script/ScriptCallback.h"

#include "social/Voice.h"

using namespace velmor;
using velmor::script::scriptCallback;

VELMOR_BINDING(Voice) {
    bind::Class<Voice>(L, "", "Voice")
        .func("BeginRecord", [] { Voice::BeginRecord(); })
        .func("EndRecord",
              [](const std::string &desk, const std::string &userid, bind::LuaFunction callback) {
                  // The script gets two results: the direct return value of EndRecord, and later
                  // or at once one string through the callback.
                  return Voice::EndRecord(desk, userid,
                                          scriptCallback<const std::string &>(std::move(callback)));
              })
        .func("CrealRecord", [] { Voice::CrealRecord(); })
        .func("DownLoad",
              [](const std::string &url, bind::LuaFunction callback) {
                  // Nothing is returned here; the clip reaches the script only as the callback's
                  // argument.
                  Voice::DownLoad(
                      url, scriptCallback<const engine::AudioClipPtr &>(std::move(callback)));
              })
        .constant("SamplingRate", Voice::SamplingRate)
        .staticVar("VoiceUpload", &Voice::VoiceUpload)
        .staticVar("VoiceDownload", &Voice::VoiceDownload);
}
