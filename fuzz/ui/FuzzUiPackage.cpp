// Decodes a descriptor; when it decodes, adds it as a package, builds every component (lists get
// an item each) and draws the result, so the builder and the renderer see every accepted input.
#include "engine/Debug.h"
#include "ui/GList.h"
#include "ui/UIPackageReader.h"
#include "ui/UIToolkit.h"

#include <cstddef>
#include <cstdint>
#include <functional>

using namespace velmor::ui;

namespace {

void fillLists(GComponent &component, int depth) {
    if (depth > 4)
        return;
    if (auto *list = dynamic_cast<GList *>(&component))
        list->addItemFromPool();
    for (const auto &child : component.children()) {
        if (auto nested = std::dynamic_pointer_cast<GComponent>(child))
            fillLists(*nested, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    velmor::engine::Debug::setOutput([](velmor::engine::LogType, const std::string &) {});
    std::span<const std::uint8_t> bytes(data, size);
    try {
        UIPackageReader::read(bytes);
    } catch (const UIPackageError &) {
        return 0;
    }
    UIToolkit ui(64, 48, BuiltinResources(false));
    ui.packages().builtins().add("fuzz_fui", {data, data + size});
    auto package = ui.packages().addPackageFromBuiltin("fuzz");
    if (!package)
        return 0;
    for (const auto &component : package->desc().components) {
        auto object = ui.packages().createObject(package->name(), component.name);
        if (auto c = std::dynamic_pointer_cast<GComponent>(object)) {
            fillLists(*c, 0);
            c->setSize(c->width() + 7, c->height() + 5);
        }
        if (object)
            ui.root().addChild(object);
    }
    ui.renderFrame();
    return 0;
}
