-- A frame function that never returns, and a quit handler that never returns either.
function Main() print("Main ran") end
UpdateBeat:Add(function()
    if Engine.Time.frameCount == 3 then
        print("spinning")
        while true do end
    end
end)
function OnApplicationQuit()
    print("OnApplicationQuit ran")
    while true do end
end
