-- Asks for a restart twice in the same frame, in its first run only.
UpdateBeat:Add(function()
    if Engine.Settings.GetInt("fault.restarted", 0) ~= 0 then return end
    Engine.Settings.SetInt("fault.restarted", 1)
    GameApplication.Instance:RestartGame()
    GameApplication.Instance:RestartGame()
end)
function Main() Engine.Debug.Log("Main ran") end
function OnApplicationQuit() Engine.Debug.Log("OnApplicationQuit ran") end
