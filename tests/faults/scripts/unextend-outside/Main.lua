-- Asks to reload bundles whose names would lead out of the script folder, and one inside it.
results = {}
function Main()
    for _, name in ipairs({ ".outside", "..outside", "games..poker", "games.", "/outside", "games.poker" }) do
        local ok, err = pcall(function()
            GameApplication.Instance:UnExtendLua({ bundle = name })
        end)
        results[#results + 1] = name .. "=" .. (ok and "ok" or err)
    end
end
function OnApplicationQuit() end
