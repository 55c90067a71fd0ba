-- A click handler that recurses without end, and one that clicks another button, which fails.
local function deeper(n) return deeper(n + 1) + 1 end
local function button()
    return UI.Package.CreateObjectFromURL("ui://Hotupdate/Version"):GetChild("btn_ok")
end
function Main()
    UI.Package.AddPackage("base/embed/ui/Hotupdate")
    deepButton, innerButton, outerButton = button(), button(), button()
    deepButton:SetClick(function() deeper(1) end)
    innerButton:SetClick(function() error("inner handler broke") end)
    outerButton:SetClick(function() innerButton:FireClick(); outerDone = true end)
end
function OnApplicationQuit() end
