-- Asks for a restart from its quit handler, which runs both when a restart closes this state
-- and when the application quits.
function Main() Engine.Debug.Log("Main ran") end
function OnApplicationQuit()
    Engine.Debug.Log("OnApplicationQuit ran")
    GameApplication.Instance:RestartGame()
end
