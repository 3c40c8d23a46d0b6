"""Facts of the shape the build writes (tools/ProductFacts.cpp), with the
panel's layout and record markers of the product as the driver was proven
against them in the guest."""

from ..facts import Facts

FACTS_JSON = {
    "window_title": "Pelvaro System v3.00 Updater",
    "panel": {
        "width": 500, "height": 210,
        "input_list": [120, 15, 356, 24], "output_list": [120, 45, 356, 24],
        "rescan_button": [356, 75, 120, 24], "progress_counter": [380, 103, 100, 24],
        "progress_bar": [30, 130, 450, 24], "execute_button": [365, 170, 50, 24],
        "exit_button": [425, 170, 50, 24],
    },
    "packet_size": 4096,
    "code_packets": 819,
    "flash": [
        {"image": "BOOT.BIN", "address": 0, "size": 262144, "image_bytes": 200000},
        {"image": "MAIN.BIN", "address": 262144, "size": 720896, "image_bytes": 650000},
        {"image": "FS.BIN", "address": 983040, "size": 2912256, "image_bytes": 2500000},
    ],
    "record": {
        "file_prefix": "update-", "file_suffix": ".txt", "linux_folder": "toskel-updater",
        "windows_folder": "Toskel Effector System Updater", "started": "Started: ",
        "from_window": " from the window", "from_command_line": " from the command line",
        "input": "Input: ", "output": "Output: ", "open_input": "Open MIDI In ",
        "open_output": "Open MIDI Out ", "step": "Step ", "step_started": ": started",
        "step_ok": ": ok", "held_awake": "Held awake: ", "held_awake_not": "Held awake: no: ", "resend": "Resend ", "resends": "Resends: ", "ending": "Ending: ",
    },
}

FACTS = Facts.from_json(FACTS_JSON)

