-- A frame function that never returns, from the third frame on.
function Main() print("Main ran") end
local function spin()
    while true do end
end
UpdateBeat:Add(function()
    if Engine.Time.frameCount == 3 then
        print("spinning")
        spin()
    end
end)
function OnApplicationQuit() print("OnApplicationQuit ran") end
