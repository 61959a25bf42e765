// The page's entry: every view attaches its handlers and applies its stored
// preferences while the script loads, then start-up runs once.

import { hooks, installShell, refreshLifecycle, registerHooks, showPage, startup, state, storage } from "./js/shell.js";
import { applyAppearancePrefs, installSettingsMenu } from "./js/settings.js";
import { installLiveLayout, refreshLiveLayout } from "./js/livelayout.js";
import * as setup from "./js/setup.js";
import { installBoards } from "./js/boardsview.js";
import { installReview, openReview, reviewKey } from "./js/reviewview.js";
import { installLive, renderBoards, renderRunInfo } from "./js/liveview.js";
import { resetLiveFocusLayout } from "./js/focusview.js";
import { installResults } from "./js/resultsview.js";
import { installHealth } from "./js/healthview.js";
import { clearPresetChoice, installFiles, markValidationStale } from "./js/filesview.js";
import { installHistory } from "./js/historyview.js";
import { installDesk, renderHumanDesk } from "./js/deskview.js";
import { disarm, gateOperator, installOperator, renderOperatorLists } from "./js/operatorview.js";
import { installBroadcast } from "./js/broadcastview.js";

applyAppearancePrefs(storage);
installSettingsMenu(storage);
// The Setup page builds its panels before the shell restores their open state.
setup.installSetup({
  storage,
  showPage,
  refreshLifecycle,
  profiles: () => (Array.isArray(state.lifecycle?.engine_profiles) ? state.lifecycle.engine_profiles : []),
  markValidationStale,
  clearPresetChoice,
});
installShell();
installLiveLayout(storage, { resetFocusLayout: () => hooks.resetLiveFocusLayout?.() });
registerHooks({ refreshLiveLayout });
registerHooks({
  engineCard: () => setup.engineCard(),
  applyConfig: (cfg) => setup.applyConfig(cfg),
  markSetupClean: setup.markSetupClean,
  setupDirty: setup.setupDirty,
  syncTieBreakControls: setup.syncTieBreakControls,
  syncTournamentMode: setup.syncTournamentMode,
  afterEngineChange: setup.afterEngineChange,
});
// Files, drafts, validation and start take over the setup's clean mark.
installFiles();
installBoards(storage);
installReview();
registerHooks({ openReview, reviewKey });
installLive();
registerHooks({ renderBoards, renderRunInfo, resetLiveFocusLayout });
installResults();
installHealth();
installHistory();
installDesk();
registerHooks({ renderHumanDesk });
installOperator();
registerHooks({ gateOperator, disarm, renderOperatorLists });
installBroadcast(storage, { info: () => state.appInfo });

startup();
