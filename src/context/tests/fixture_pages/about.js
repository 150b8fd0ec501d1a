// Extra script, after the setup script in the hash list.
