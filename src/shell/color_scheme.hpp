// The desktop's light or dark preference, followed so that pages see it as
// `prefers-color-scheme`.
#pragma once

namespace quenfall::shell {

// After GTK is initialised: reads the settings portal's colour scheme and follows
// its changes, setting GTK's gtk-application-prefer-dark-theme, which WebKit
// reads for the media query. Where no portal answers, or it has no preference,
// GTK's own settings (settings.ini, GTK_THEME, a "-dark" theme) stand.
void follow_desktop_color_scheme();

}  // namespace quenfall::shell
