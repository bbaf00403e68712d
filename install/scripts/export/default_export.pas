{ Kvarnlink's default export. "kvarnlink /export" runs this script and ends.

  Each export below selects its documents the way the export settings page
  of its kind says (all documents, or the page's SQL selection), writes the
  files into the export work folder ("obehandlade", or the folder the page
  names) and marks the documents in the ERP when the page asks for it.

  A failing export is shown in the progress window and written to the log;
  the script goes on with the next kind, and the run ends with exit code 2
  so that cron or the service sees that something needs looking at.

  To change what is exported, copy this file to a name of your own, edit the
  copy and run it with "kvarnlink /runscript export/<name>.pas": this file is
  replaced when the program is updated. }
program DefaultExport;

begin
  InitiateExport();
  try
    // Orders, then offers. Remove a line to leave a kind out.
    ExportOrders();
    ExportOffers();
    // Invoices: a start query on the settings page makes each run continue
    // after the invoices the previous run exported.
    ExportInvoices();
  finally
    FinalizeExport();
  end;
end.
