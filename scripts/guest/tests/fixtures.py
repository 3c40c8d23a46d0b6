"""Facts of the shape the build writes (tools/ProductFacts.cpp), with the
panel's layout, box texts and record markers of the product as the driver was
proven against them in the guest."""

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
    "browser_code_packets": 1637,
    "flash": [
        {"image": "BOOT.BIN", "address": 0, "size": 262144, "image_bytes": 200000},
        {"image": "MAIN.BIN", "address": 262144, "size": 720896, "image_bytes": 650000},
        {"image": "FS.BIN", "address": 983040, "size": 2912256, "image_bytes": 2500000},
    ],
    "firmware": "Pelvaro System v3.00",
    "boxes": {
        "error_title": "ERROR", "completed": "Firmware update completed!",
        "images_not_loaded": "Failed to load binary file.", "open_input": "Can't open MIDI In device.",
        "open_output": "Can't open MIDI Out device.", "transfer_error": "Transfer error occurred.",
        "images": [{"image": name, "missing": f"{label} file doesn't exist.",
                    "read_failed": f"Failed to load {label} file.", "invalid": f"Invalid {label} file."}
                   for name, label in (("BOOT", "Boot"), ("FS", "FS"), ("MAIN", "Main"))],
        "steps": [{"step": step, "time_out": f"Time out error({n})",
                   "refused": "Illegal device connected." if n == 1 else "Transfer error occurred.",
                   "not_in_version_up_mode": {1: "Illegal device connected.",
                                              2: "Please set the Version-up mode."}.get(n, "Transfer error occurred.")}
                  for n, step in enumerate(("identity", "version_up", "erase", "code_packet", "processed"), 1)],
        "all": ["Boot file doesn't exist.", "Failed to load binary file.", "Illegal device connected.",
                "Firmware update completed!"],
    },
    "record": {
        "file_prefix": "update-", "file_suffix": ".txt", "linux_folder": "toskel-updater",
        "windows_folder": "Toskel Effector System Updater", "title_end": ", update record",
        "firmware": "Firmware: ", "system": "System: ", "kernel": ", kernel ", "started": "Started: ",
        "from_window": " from the window", "from_command_line": " from the command line",
        "from_page": " from the web page",
        "input": "Input: ", "output": "Output: ", "midi": "MIDI: ", "image": "Image ", "open_input": "Open MIDI In ",
        "open_output": "Open MIDI Out ", "step": "Step ", "step_started": ": started",
        "step_ok": ": ok", "model_code": "model code 0x", "model_not_accepted": " not accepted",
        "identity_reply": "Identity reply: ", "held_awake": "Held awake: ", "held_awake_not": "Held awake: no: ",
        "code_packets": "Code packets: ", "resend": "Resend ", "send_failed": "Send failed ", "resends": "Resends: ", "failed_sends": "Failed sends: ",
        "longest_round_trip": "Longest round trip: ", "ending": "Ending: ",
        "outcomes": {"completed": "completed", "image_failure": "image failure", "no_answer": "no answer",
                     "refused": "refused", "transfer_error": "transfer error", "interrupted": "interrupted",
                     "not_ended": "not ended"},
    },
}

FACTS = Facts.from_json(FACTS_JSON)

