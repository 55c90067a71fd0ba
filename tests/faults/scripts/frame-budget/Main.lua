-- One heavy frame, well past a small frame budget; the frames after it are light.
frames = 0
function heavyFrame()
    frames = frames + 1
    if frames == 3 then
        print("heavy frame")
        local started = os.clock()
        while os.clock() - started < 5 do end
        print("heavy frame ended on its own")
    end
end
UpdateBeat:Add(heavyFrame)
Engine.Frame.Add(function()
    if frames == 6 then print("frame 6 ran") end
end)
function Main() print("Main ran") end
function OnApplicationQuit() print("OnApplicationQuit ran") end
