-- A tiny step runner: each step is a function run as a coroutine, resumed once per frame, that
-- reports one line. A step may wait (steps.wait, steps.wait_until) without blocking the frame.
--
--   steps.add("music", function(ctx) ... return "playing lobby.wav" end)
--   steps.add("voice", function(ctx) steps.skip("no voice server") end)
--   steps.run(function(summary) ... end)
--
-- A step that returns a text is "ok" with that text; steps.skip(reason) marks it skipped; an
-- error marks it FAILED with the error. Each result prints as "demo: <name>: <result>".

local steps = {}

local list = {}
local SKIP = {}

-- Seconds a step may wait for something before it fails.
steps.TIMEOUT = 15

function steps.add(name, fn)
    list[#list + 1] = { name = name, fn = fn }
end

function steps.say(text)
    print("demo: " .. text)
end

function steps.skip(reason)
    error(setmetatable({ reason = reason }, SKIP), 0)
end

-- Wait a number of seconds of frame time.
function steps.wait(seconds)
    local untilTime = Engine.Time.time + seconds
    while Engine.Time.time < untilTime do
        coroutine.yield()
    end
end

-- Wait until check() returns a true value, and return that value; fail after the time-out.
function steps.wait_until(what, check, timeout)
    local deadline = os.clock() + (timeout or steps.TIMEOUT)
    local wallDeadline = os.time() + (timeout or steps.TIMEOUT) + 1
    while true do
        local value = check()
        if value then
            return value
        end
        if os.clock() > deadline or os.time() > wallDeadline then
            error("timed out waiting for " .. what, 0)
        end
        coroutine.yield()
    end
end

local function report(name, ok, result, summary)
    if ok then
        summary.ok = summary.ok + 1
        steps.say(name .. ": " .. tostring(result or "ok"))
    elseif type(result) == "table" and getmetatable(result) == SKIP then
        summary.skipped = summary.skipped + 1
        steps.say(name .. ": skipped (" .. result.reason .. ")")
    else
        summary.failed = summary.failed + 1
        steps.say(name .. ": FAILED: " .. tostring(result))
    end
end

-- Runs every step in order, one frame function at a time, then calls done(summary).
function steps.run(ctx, done)
    local summary = { ok = 0, skipped = 0, failed = 0 }
    local index, current, frameId = 0, nil, nil
    local function nextStep()
        index = index + 1
        local step = list[index]
        if not step then
            return nil
        end
        return { name = step.name, co = coroutine.create(function() return step.fn(ctx) end) }
    end
    current = nextStep()
    frameId = Engine.Frame.Add(function()
        while current do
            local ok, result = coroutine.resume(current.co)
            if coroutine.status(current.co) ~= "dead" then
                return -- the step waits for a later frame
            end
            report(current.name, ok, result, summary)
            current = nextStep()
        end
        Engine.Frame.Remove(frameId)
        done(summary)
    end)
end

return steps
