// The two modal dialogs: the fatal message box and the security question. Each runs on a
// toolkit application context and display connection of its own, apart from Varo's.
#pragma once

// Shows the text under the title with one OK button or the four answers of the security
// question; 1 when the dialog ran, 0 when it could not be shown.
int dialog_message(const char* text, const char* title, bool four_buttons);

void dialog_error_box(const char* text);
// 1 allow, 0 deny; Quit or no dialog is the fatal exit and does not return.
int dialog_security_prompt(const char* request);

// Puts the two into the fatal exit's and the security check's hooks.
void dialog_install_hooks();
