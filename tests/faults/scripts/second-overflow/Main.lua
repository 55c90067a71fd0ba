-- Plain recursion without end, in two frame functions one frame apart.
local function deeper(n) return deeper(n + 1) + 1 end
frames = 0
Engine.Frame.Add(function()
    frames = frames + 1
    if frames <= 3 then deeper(1) end
end)
function Main() end
function OnApplicationQuit() end
