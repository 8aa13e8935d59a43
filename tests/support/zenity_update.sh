#!/bin/sh
# A GTK twin of the updater for the screen reader test: the same window
# title, status texts and failure message in zenity's progress and error
# dialogs, so that what Orca speaks for a GTK program can be set beside what
# it speaks for the updater.
#
#   zenity_update.sh FOLDER MESSAGE
#
# Each stage waits for the test to create its file in FOLDER: "download"
# moves the bar, "failure" shows MESSAGE in an error dialog above the
# progress, as the updater shows its dialog above the bar. Its OK button ends
# the run with status 1, as the updater's does.
set -e
folder=$1
message=$2

wait_for() {
  while [ ! -e "$folder/$1" ]; do sleep 0.1; done
}

mkfifo "$folder/progress"
zenity --progress --auto-close --no-cancel --title "Quorla Updater" --text "Preparing for update..." \
  < "$folder/progress" &
progress=$!
exec 3> "$folder/progress"

wait_for download
echo "# Downloading update..." >&3
for percent in 5 20 35 50 65 80; do
  echo "$percent" >&3
  sleep 0.2
done

wait_for failure
zenity --error --no-markup --title Error --text "$message" || true
echo 100 >&3
exec 3>&-
wait "$progress" || true
exit 1
