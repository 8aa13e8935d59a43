#!/bin/sh
# A GTK twin of the updater for the screen reader test: the same window
# title, status texts and failure message in zenity's progress and error
# dialogs, so that what Orca speaks for a GTK program can be set beside what
# it speaks for the updater.
#
#   zenity_update.sh FOLDER MESSAGE
#
# Each stage waits for the test to create its file in FOLDER: "download"
# moves the bar, "failure" closes the progress and shows MESSAGE in an error
# dialog. Its OK button ends the run with status 1, as the updater's does.
folder=$1
message=$2

wait_for() {
  while [ ! -e "$folder/$1" ]; do sleep 0.1; done
}

(
  echo "# Preparing for update..."
  wait_for download
  echo "# Downloading update..."
  for percent in 5 20 35 50 65 80; do
    echo "$percent"
    sleep 0.2
  done
  wait_for failure
  echo 100
) | zenity --progress --auto-close --no-cancel --title "Quorla Updater" --text "Preparing for update..."

zenity --error --no-markup --title Error --text "$message"
exit 1
