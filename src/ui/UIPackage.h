#pragma once
// One added UI package: its id (the path it was added by, "base/embed/ui/Hotupdate"), its name
// from the descriptor ("Hotupdate") and the component templates that "ui://" URLs name.

#include "engine/Image.h"
#include "ui/UIPackageFormat.h"

#include <map>
#include <memory>
#include <string>

namespace velmor::ui {

class UIPackage {
public:
    UIPackage(std::string id, PackageDesc desc) : _id(std::move(id)), _desc(std::move(desc)) {}

    const std::string &id() const { return _id; }
    const std::string &name() const { return _desc.name; }
    const PackageDesc &desc() const { return _desc; }
    const ComponentDesc *component(const std::string &name) const { return _desc.find(name); }

    // The package's picture of that name, decoded on first use and shared by every image that
    // shows it; null (with one warning) when the package has none or its bytes are no picture.
    std::shared_ptr<const engine::Image> picture(const std::string &name) const;

private:
    std::string _id;
    PackageDesc _desc;
    mutable std::map<std::string, std::shared_ptr<const engine::Image>> _pictures;
};

} // namespace velmor::ui
