#pragma once
// One added UI package: its id (the path it was added by, "base/embed/ui/Hotupdate"), its name
// from the descriptor ("Hotupdate") and the component templates that "ui://" URLs name.

#include "ui/UIPackageFormat.h"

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

private:
    std::string _id;
    PackageDesc _desc;
};

} // namespace velmor::ui
