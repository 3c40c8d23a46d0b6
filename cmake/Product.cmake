# The application's name and version, written here only: the desktop build
# (CMakeLists.txt) and the web build (web/) hand them to the code.
set(UPDATER_APP_NAME "Toskel Effector System Updater")
set(UPDATER_VERSION 1.0)
