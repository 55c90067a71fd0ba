/*
 * Serves a JPEG made on request from a nick and a uid. The constructor registers the share route,
 * and start() binds and runs the listener through HttpServerThread. A request passes from raw
 * query text through base64 decoding and size checks to render(), which draws background, text and
 * QR code into one picture and encodes it. Drawing helpers take coordinates from the top left, and
 * plot() alone turns them into picture rows.
 */
#include "devserver/PictureServer.h"

#include "engine/Image.h"
#include "engine/ImageCodec.h"
#include "social/QRMatrix.h"
#include "ui/BitmapFont.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace velmor::devserver {

namespace {

constexpr engine::Color32 BACKGROUND{250, 244, 230, 255};
constexpr engine::Color32 INK{40, 30, 20, 255};
constexpr int TEXT_SCALE = 4;
constexpr int QR_SIDE = 360;
constexpr int MARGIN = 40;

// Layout counts rows from the top; pictures count them from the bottom.
void plot(engine::Image &picture, int x, int yFromTop, engine::Color32 color) {
    // In a picture 900 high, row 0 from the top is picture row 899.
    picture.setPixel32(x, picture.height() - 1 - yFromTop, color);
}

void fillRect(engine::Image &picture, int x0, int y0, int w, int h, engine::Color32 color) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            plot(picture, x, y, color);
}

void drawText(engine::Image &picture, const std::string &text, int x0, int y0) {
    int x = x0;
    for (char32_t c : ui::BitmapFont::decodeUtf8(text)) {
        for (int gy = 0; gy < ui::BitmapFont::GLYPH_HEIGHT; ++gy)
            for (int gx = 0; gx < ui::BitmapFont::GLYPH_WIDTH; ++gx)
                if (ui::BitmapFont::pixel(c, gx, gy))
                    fillRect(picture, x + gx * TEXT_SCALE, y0 + gy * TEXT_SCALE, TEXT_SCALE,
                             TEXT_SCALE, INK);
        x += ui::BitmapFont::CELL_WIDTH * TEXT_SCALE;
    }
}

// httplib's own query parser keeps only the text after the last '=' of a pair, which loses the
// base64 padding, so the raw target is split here: pairs on '&', key and value on the first '='.
std::optional<std::string> rawParam(const std::string &target, const std::string &key) {
    std::size_t query = target.find('?');
    if (query == std::string::npos)
        return std::nullopt;
    std::size_t start = query + 1;
    while (start <= target.size()) {
        // The last pair has no '&' after it: find() gives npos, which min() turns into the end of
        // the target. The next start is then past the end and the loop stops.
        std::size_t end = std::min(target.find('&', start), target.size());
        std::string pair = target.substr(start, end - start);
        std::size_t eq = pair.find('=');
        // The first pair with the key wins. For "nick=QUI=" the split at the first '=' leaves
        // "QUI=", padding included.
        if (eq != std::string::npos && pair.substr(0, eq) == key)
            return httplib::detail::decode_url(pair.substr(eq + 1), false);
        start = end + 1;
    }
    return std::nullopt;
}

void fail(httplib::Response &response, int status, const std::string &reason) {
    response.status = status;
    response.set_content(reason + "\n", "text/plain");
}

} // namespace

// _thread keeps a reference to _server, so _server has to be declared before it and outlive it.
PictureServer::PictureServer() : _thread(_server) {
    _server.Get(SHARE_PATH, [this](const httplib::Request &request, httplib::Response &response) {
        handleShare(request, response);
    });
}

PictureServer::~PictureServer() {
    stop();
}

int PictureServer::start(int port, const std::string &host) {
    _host = host;
    return _thread.start(port, host);
}

void PictureServer::stop() {
    _thread.stop();
}

// Valid only while the server runs: the port is 0 before start() and again after stop().
std::string PictureServer::shareUrl() const {
    return "http://" + _host + ":" + std::to_string(_thread.port()) + SHARE_PATH;
}

std::optional<std::string> PictureServer::decodeBase64(std::string text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    // Four characters give three bytes, the most the decoder can write. "QUI=" decodes to 3 bytes,
    // and taking off its one padding byte leaves "AB".
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                            reinterpret_cast<const unsigned char *>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0)
        return std::nullopt;
    // The block decoder counts padding as zero bytes.
    std::size_t padding = text.size() - std::min(text.size(), text.find_last_not_of('=') + 1);
    // Valid base64 ends in at most two '='. This also keeps the subtraction below from going under
    // zero for "====", which decodes to 3 bytes but counts 4 of padding.
    if (padding > 2)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

std::vector<std::uint8_t> PictureServer::render(const std::string &nick, const std::string &uid) {
    engine::Image picture(WIDTH, HEIGHT);
    fillRect(picture, 0, 0, WIDTH, HEIGHT, BACKGROUND);
    drawText(picture, nick, MARGIN, MARGIN);
    drawText(picture, "ID " + uid, MARGIN, MARGIN + 12 * TEXT_SCALE);

    QRMatrix code = QRMatrix::encode("uid=" + uid, QR_SIDE, QR_SIDE);
    // The code is centred and rests on the bottom margin. At 360 by 360 pixels its left edge is
    // (600 - 360) / 2 = 120 and its top 900 - 40 - 360 = 500.
    int left = (WIDTH - code.width()) / 2;
    int top = HEIGHT - MARGIN - code.height();
    for (int y = 0; y < code.height(); ++y)
        for (int x = 0; x < code.width(); ++x)
            if (code.get(x, y))
                plot(picture, left + x, top + y, INK);
    return engine::ImageCodec::encodeJpeg(picture, JPEG_QUALITY);
}

void PictureServer::handleShare(const httplib::Request &request, httplib::Response &response) {
    // The client appends the base64 text without escaping; '+' stays '+' (decode_url is told not
    // to read it as a space).
    std::optional<std::string> encoded = rawParam(request.target, "nick");
    std::optional<std::string> uid = rawParam(request.target, "uid");
    if (!encoded || !uid)
        return fail(response, 400, "expected nick and uid");
    std::optional<std::string> nick = decodeBase64(*encoded);
    // The nick is measured in decoded bytes, not characters, and may be empty; an empty uid is
    // refused.
    if (!nick || nick->size() > MAX_NICK_BYTES || uid->empty() || uid->size() > MAX_UID_BYTES)
        return fail(response, 400, "invalid nick or uid");
    auto jpeg = render(*nick, *uid);
    response.set_content(std::string(jpeg.begin(), jpeg.end()), "image/jpeg");
    ++_served;
}

} // namespace velmor::devserver
