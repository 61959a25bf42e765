// The page's entry: every view attaches its handlers and applies its stored
// preferences while the script loads, then start-up runs once.

import { hooks, installShell, registerHooks, startup, storage } from "./js/shell.js";
import { applyAppearancePrefs, installSettingsMenu } from "./js/settings.js";
import { installLiveLayout, refreshLiveLayout } from "./js/livelayout.js";

applyAppearancePrefs(storage);
installSettingsMenu(storage);
installShell();
installLiveLayout(storage, { resetFocusLayout: () => hooks.resetLiveFocusLayout?.() });
registerHooks({ refreshLiveLayout });

startup();
