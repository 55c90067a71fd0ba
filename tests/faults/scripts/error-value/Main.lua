-- Raises values that are not strings from frame functions.
local Named = setmetatable({}, { __tostring = function() return "a named error value" end })
local BadName = setmetatable({}, { __tostring = function() error("no name today") end })
frames = 0
Engine.Frame.Add(function()
    frames = frames + 1
    if frames == 1 then error({}) end
    if frames == 2 then error(Named) end
    if frames == 3 then error(BadName) end
    if frames == 4 then error(nil) end
end)
function Main() end
function OnApplicationQuit() end
