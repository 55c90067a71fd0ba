-- What the lobby's news line says in this content version. Change it, rebuild the content with
-- a new version number, and the next boot downloads it.
return {
    version = "1.0.2",
    headline = "New in 1.0.2: voice messages in the lobby",
}
