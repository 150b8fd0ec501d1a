document.title = "Settings";
