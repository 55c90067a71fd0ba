-- The crash-report calls before and after InitBugly.
function Main()
    local app = GameApplication.Instance
    app:SetBuglyUserID("early-player")
    app:AddBuglyUserValue("early", "yes")
    app:InitBugly("android-app-id-913", "ios-app-id")
    app:SetBuglyUserID("player-42")
    app:AddBuglyUserValue("table", "blue")
end
function OnApplicationQuit() end
