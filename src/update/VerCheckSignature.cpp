// The signature check of VerCheck: with a provisioned content key, a downloaded init
// configuration or asset list counts only when its detached signature (same address + ".sig")
// verifies over its exact bytes. Nothing of the file is read before that.
#include "update/VerCheck.h"

#include "engine/Debug.h"
#include "engine/Downloader.h"
#include "engine/FrameTime.h"
#include "update/ContentSignature.h"
#include "update/RequestRelease.h"
#include "update/StallWatch.h"
#include "update/UpdateSettings.h"

namespace velmor {

engine::Task VerCheck::FetchSignature(std::string url, std::string bytes,
                                      std::shared_ptr<SignatureCheck> check) {
    using Outcome = SignatureCheck::Outcome;
    engine::RequestOptions options;
    options.url = url + ContentSignature::SUFFIX;
    // A signature is 64 bytes: a longer answer is not one, however it ends.
    options.maxBodyBytes = ContentSignature::SIGNATURE_SIZE + 1;
    RequestRelease request(downloads().send(std::move(options)));
    StallWatch watch(*request, time().time, STALL_SECONDS);
    while (!request->isDone()) {
        if (watch.stalled(*request, time().time)) {
            check->outcome = Outcome::Stalled;
            co_return;
        }
        co_await engine::nextFrame();
    }
    if (!request->error().empty()) {
        engine::Debug::LogError("signature " + request->url() + ": " + request->error());
        check->outcome = Outcome::Invalid;
        co_return;
    }
    check->signature = request->text();
    if (!ContentSignature::verify(UpdateSettings::contentPublicKey, bytes, check->signature)) {
        engine::Debug::LogError("signature " + request->url() + " does not match " + url);
        check->outcome = Outcome::Invalid;
        co_return;
    }
    check->outcome = Outcome::Valid;
}

} // namespace velmor
