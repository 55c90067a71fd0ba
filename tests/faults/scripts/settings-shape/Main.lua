-- Never runs: the settings beside it are refused before the scripts start.
function Main() print("Main ran") end
function OnApplicationQuit() print("OnApplicationQuit ran") end
