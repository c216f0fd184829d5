# LDPlayer lifecycle helper, development stand-in.
#
# On a development machine without Windows, the PowerShell stand-in built from sim/ldplayer
# interprets this script's parameters (-LDDirectory, -InstanceIndex, -StartInstance,
# -StopInstance, -InspectADB, -RecoverInstance, -CancelPath, -LogPath) itself; the text of this
# file is never run. A packaged release ships the real helper script under this name.
